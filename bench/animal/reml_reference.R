# Independent REML of the animal-model benchmark's data (bench/animal/run.sh):
# y ~ herd + animal, animal random with covariance sigma_a^2 A, residual
# sigma_e^2 I, from the pedigree and data files alone, with R's Matrix
# package (CHOLMOD inside).  Nothing here uses the program's or the benchmark
# tools' code:
# - inbreeding from A = T D T' with T = (I - P)^-1 (P holds 1/2 at each
#   known parent): the diagonal of A is T^2 d, and d_i = 1/2 - (F_s + F_d)/4
#   (F = -1 for an unknown parent) is iterated from F = 0 until it no longer
#   changes (one round per generation of depth);
# - A^-1 = (I - P)' D^-1 (I - P), Henderson's rules with inbreeding in matrix
#   form, and log|A^-1| = -sum ln d_i;
# - C(lambda) = [X'X X'Z; Z'X Z'Z + lambda A^-1] with X the herd indicators
#   (full rank; the program's mu is aliased with them), lambda = sigma_e^2 /
#   sigma_a^2, one symbolic factorisation updated for each lambda;
# - the REML log-likelihood profiled over sigma_e^2,
#     logL(lambda) = -1/2 [ nu ln s2e - q ln lambda - ln|A^-1| + ln|C| + nu ],
#     s2e = (y'y - sol'rhs) / nu,  nu = N - rank(X),  q = animals,
#   maximised over ln lambda by optimize().
# Prints one line:
#   reml sigma_a2 <v> sigma_e2 <v> logL <without -(nu/2) ln(2 pi)> logL_2pi <with> lambda <v>
#        logdetC <ln|C| at lambda> seconds <s> meanF <mean inbreeding>
#
#   Rscript bench/animal/reml_reference.R pedigree.txt data.csv
# (needs r-cran-matrix.)
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(Matrix))
t0 <- proc.time()[["elapsed"]]
ped <- read.table(args[1], col.names = c("id", "sire", "dam"))
n <- nrow(ped)
stopifnot(all(ped$id == seq_len(n)), all(ped$sire < ped$id), all(ped$dam < ped$id))
s <- ped$sire; d <- ped$dam
ks <- which(s > 0); kd <- which(d > 0)
P <- sparseMatrix(i = c(ks, kd), j = c(s[ks], d[kd]), x = 0.5, dims = c(n, n))
IP <- as(Diagonal(n) - P, "CsparseMatrix")
Tm <- solve(as(IP, "triangularMatrix"), as(Diagonal(n), "CsparseMatrix"))
T2 <- as(Tm, "CsparseMatrix"); T2@x <- T2@x^2
F <- rep(0, n)
for (round in 1:200) {
  Fs <- ifelse(s > 0, F[pmax(s, 1)], -1); Fd <- ifelse(d > 0, F[pmax(d, 1)], -1)
  D <- 0.5 - 0.25 * (Fs + Fd)
  Fnew <- as.vector(T2 %*% D) - 1
  if (identical(Fnew, F)) break
  F <- Fnew
}
stopifnot(round < 200)
rm(Tm, T2)
Ainv <- forceSymmetric(crossprod(IP, Diagonal(x = 1 / D) %*% IP), "U")
logdet_ainv <- -sum(log(D))

dat <- read.csv(args[2])
N <- nrow(dat)
X <- sparseMatrix(i = seq_len(N), j = as.integer(factor(dat$herd)), x = 1)
Z <- sparseMatrix(i = seq_len(N), j = dat$animal, x = 1, dims = c(N, n))
p <- ncol(X); nu <- N - p
y <- dat$y
W <- cbind(X, Z)
C0 <- forceSymmetric(crossprod(W), "U")  # lambda = 0 part
M1 <- forceSymmetric(bdiag(Matrix(0, p, p, sparse = TRUE), Ainv), "U")
coef_matrix <- function(lambda) forceSymmetric(as(C0 + lambda * M1, "CsparseMatrix"), "U")
rhs <- as.vector(crossprod(W, y))
yy <- sum(y * y)
L <- Cholesky(coef_matrix(2), perm = TRUE, LDL = FALSE, super = FALSE)
profile <- function(log_lambda) {
  lambda <- exp(log_lambda)
  L <<- update(L, coef_matrix(lambda))
  logdet_c <- 2 * as.numeric(determinant(L, logarithm = TRUE, sqrt = TRUE)$modulus)
  sol <- as.vector(solve(L, rhs, system = "A"))
  s2e <- (yy - sum(sol * rhs)) / nu
  list(logL = -0.5 * (nu * log(s2e) - n * log(lambda) - logdet_ainv + logdet_c + nu), s2e = s2e, logdet_c = logdet_c)
}
opt <- optimize(function(t) profile(t)$logL, c(log(1e-3), log(1e3)), maximum = TRUE, tol = 1e-10)
best <- profile(opt$maximum)
lambda <- exp(opt$maximum)
cat(sprintf("reml sigma_a2 %.10g sigma_e2 %.10g logL %.10f logL_2pi %.10f lambda %.10g logdetC %.12g seconds %.2f meanF %.6f\n",
            best$s2e / lambda, best$s2e, best$logL, best$logL - 0.5 * nu * log(2 * pi), lambda, best$logdet_c,
            proc.time()[["elapsed"]] - t0, mean(F)))
