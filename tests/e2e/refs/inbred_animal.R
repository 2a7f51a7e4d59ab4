# Generates the inbred animal-model job data (pedigree and records, fixed
# seed) and fits it by a dense REML, independently of the program.
#
#   cd tests/e2e/refs && Rscript inbred_animal.R
#
# writes inbred_animal_ped.txt and inbred_animal.csv (only when they do not
# exist yet, so the stored data stay as they are) and prints the figures
# that pedigree_term_e2e_test.cpp holds.
#
# Pedigree: 30 founders (15 sires, 15 dams), then five generations of 60
# animals; every animal's sire is drawn from the males of all earlier
# generations (founders included) and its dam from the females of the last
# two generations, so sires mate their daughters and granddaughters and
# half-sibs mate: many animals are inbred.  Records: one per non-founder,
# a second record on every fifth one, sex as a fixed factor, breeding
# values drawn from N(0, s2a A) through the Mendelian sampling recursion.
#
# Dense reference: A by the tabular method over all 330 animals, V = s2a Z
# A Z' + s2e I, X = [1, sex F] (the program keeps the first level met, M,
# at 0, so mu is the mean of the males); the REML log-likelihood profiled over s2e,
#   -(1/2)[(N - p) log s2e + log|H| + log|X'H^-1 X| + (N - p)],
# H = gamma Z A Z' + I, s2e = y'Py/(N - p) (without the constant
# -(nu/2) log 2 pi, as the program reports it), maximised by Newton steps
# in log gamma on central differences until the step is below 1e-12.  At
# the optimum the mixed-model equations with A^-1 (dense inverse) give the
# fixed-effect and breeding-value solutions and their standard errors
# (the square roots of the diagonal of the inverse coefficient matrix
# times s2e).
set.seed(20261216)
nf <- 30
ids <- sprintf("F%02d", 1:nf)
sex <- rep(c("M", "F"), length.out = nf)
sire <- rep("0", nf)
dam <- rep("0", nf)
gen <- rep(0, nf)
for (g in 1:5) {
  males <- which(sex == "M")
  females <- which(sex == "F" & gen >= g - 2)
  for (i in 1:60) {
    ids <- c(ids, sprintf("G%dA%02d", g, i))
    sire <- c(sire, ids[males[sample.int(length(males), 1)]])
    dam <- c(dam, ids[females[sample.int(length(females), 1)]])
    sex <- c(sex, if (runif(1) < 0.5) "M" else "F")
    gen <- c(gen, g)
  }
}
n <- length(ids)
idx <- setNames(seq_len(n), ids)
A <- matrix(0, n, n)
for (k in seq_len(n)) {
  s <- if (sire[k] == "0") NA else idx[[sire[k]]]
  d <- if (dam[k] == "0") NA else idx[[dam[k]]]
  if (k > 1) for (j in 1:(k - 1)) {
    v <- 0.5 * ((if (is.na(s)) 0 else A[j, s]) + (if (is.na(d)) 0 else A[j, d]))
    A[k, j] <- v
    A[j, k] <- v
  }
  A[k, k] <- 1 + (if (is.na(s) || is.na(d)) 0 else 0.5 * A[s, d])
}
s2a <- 4
s2e <- 6
u <- as.vector(t(chol(A)) %*% rnorm(n)) * sqrt(s2a)
recorded <- ids[gen > 0]
recorded <- c(recorded, recorded[seq(1, length(recorded), by = 5)])
yv <- sapply(recorded, function(a) 30 + (if (sex[idx[[a]]] == "M") 2 else 0) + u[idx[[a]]] + rnorm(1, 0, sqrt(s2e)))

if (!file.exists("inbred_animal_ped.txt")) {
  writeLines(sprintf("%s %s %s", ids, sire, dam), "inbred_animal_ped.txt")
  writeLines(c("animal,sex,y", sprintf("%s,%s,%.4f", recorded, sex[idx[recorded]], yv)), "inbred_animal.csv")
}

# The fit reads the stored files, so the figures belong to them.
ped <- read.table("inbred_animal_ped.txt", colClasses = "character")
stopifnot(identical(ped[[1]], ids), identical(ped[[2]], sire), identical(ped[[3]], dam))
dat <- read.csv("inbred_animal.csv", colClasses = c("character", "character", "numeric"))
y <- dat$y
N <- length(y)
Z <- matrix(0, N, n)
Z[cbind(seq_len(N), idx[dat$animal])] <- 1
X <- cbind(1, as.numeric(dat$sex == "F"))
p <- ncol(X)
ZAZ <- Z %*% A %*% t(Z)
logl <- function(lg) {
  H <- exp(lg) * ZAZ + diag(N)
  Hi <- solve(H)
  XHX <- t(X) %*% Hi %*% X
  P <- Hi - Hi %*% X %*% solve(XHX, t(X) %*% Hi)
  s2 <- as.numeric(t(y) %*% P %*% y) / (N - p)
  ld <- function(M) as.numeric(determinant(M, logarithm = TRUE)$modulus)
  list(value = -0.5 * ((N - p) * log(s2) + ld(H) + ld(XHX) + (N - p)), s2 = s2)
}
lg <- 0
h <- 1e-4
for (it in 1:100) {
  f0 <- logl(lg - h)$value
  f1 <- logl(lg)$value
  f2 <- logl(lg + h)$value
  step <- -((f2 - f0) / (2 * h)) / ((f2 - 2 * f1 + f0) / (h * h))
  lg <- lg + step
  if (abs(step) < 1e-12) break
}
fit <- logl(lg)
gamma <- exp(lg)
F <- diag(A)[seq_len(n)] - 1
cat(sprintf("animals %d, inbred %d, max F %.6f, records %d\n", n, sum(F > 1e-12), max(F), N))
cat(sprintf("gamma = %.15g\ns2e = %.15g\ns2a = %.15g\nlogL = %.15g\n", gamma, fit$s2, gamma * fit$s2, fit$value))

# Mixed-model equations at the optimum: [X'X X'Z; Z'X Z'Z + A^-1/gamma].
C <- rbind(cbind(t(X) %*% X, t(X) %*% Z), cbind(t(Z) %*% X, t(Z) %*% Z + solve(A) / gamma))
rhs <- c(t(X) %*% y, t(Z) %*% y)
Ci <- solve(C)
b <- as.vector(Ci %*% rhs)
se <- sqrt(diag(Ci) * fit$s2)
cat(sprintf("mu = %.15g (se %.15g)\nsex F = %.15g (se %.15g)\n", b[1], se[1], b[2], se[2]))
# Breeding values by the animal's line in the pedigree file (the program
# numbers the identities in that order): a founder, the first and the last
# animal, and the most inbred one.
for (k in unique(c(1, 31, n, which.max(F)))) {
  cat(sprintf("line %d %s F %.6f: effect %.15g se %.15g\n", k, ids[k], F[k], b[p + k], se[p + k]))
}
