# Reference figures of the predictions of the remaining term kinds
# (tests/e2e/predict_kinds_e2e_test.cpp).  Base R only.
# Run from the repository root: Rscript tests/e2e/refs/kinds_reference.R
#
# Each prediction is L'b with standard error sqrt(L' V L), the row L formed
# here by hand from the rule stated with each case:
# - fixed-effects fits (only a residual variance): b = lm's coefficients,
#   V = vcov(lm) (REML's residual variance is lm's RSS / (n - rank));
# - the random bisquare surface: REML for V = s2 (gamma B B' + I), X = 1,
#   profiled over s2 and maximised over log gamma; b = the solutions of the
#   mixed-model equations C b = (X B)'y, C = (X B)'(X B) + diag(0, I/gamma),
#   V = s2 C^-1.
# Covariates that a statement does not give stand at their data means.
show <- function(title, b, V, L) {
  L <- matrix(L, ncol = length(b))
  for (i in seq_len(nrow(L)))
    cat(sprintf("%-28s %.12f %.12f\n", title, sum(L[i, ] * b), sqrt(drop(t(L[i, ]) %*% V %*% L[i, ]))))
}
fixed <- function(title, fit, L) show(title, coef(fit), vcov(fit), L)

d <- read.csv("tests/e2e/refs/kinds_covariates.csv", stringsAsFactors = TRUE)
# vec(x) in a job of one trait is the trait's field x: y ~ mu T vec(x) is
# lm(y ~ T + x); PREDICT T puts x at its mean.
mx <- mean(d$x)
fixed("vec(x) ~T", lm(y ~ T + x, d), rbind(c(1, 0, mx), c(1, 1, mx)))
# "!SUBSET sm M 1 3" is the fields M1 and M3 (and "3 1" the same two in the
# other order): y ~ mu T sm is lm(y ~ T + M1 + M3), the fields at their
# means.
m1 <- mean(d$M1); m3 <- mean(d$M3)
fixed("sm ~T", lm(y ~ T + M1 + M3, d), rbind(c(1, 0, m1, m3), c(1, 1, m1, m3)))

# The sparse covariable table (key: column values), by hand from its file
# lines "10 1 1.25 3 2", "20 2 0.5", "30 1 3.5 2 -1 3 4", "40":
tab <- rbind(c(1.25, 0, 2), c(0, 0.5, 0), c(3.5, -1, 4), c(0, 0, 0))
k <- read.csv("tests/e2e/refs/kinds_keys.csv")
Z <- tab[k$k / 10, ]
kf <- lm(k$y ~ Z + k$z)
mz <- mean(k$z)
# PREDICT k 10 20 30 40: each key's row at the mean of z; k 14 and 27 take
# the rows of the nearest keys, 10 and 30.
fixed("mdz ~k", kf, cbind(1, tab, mz))
fixed("mdz ~k 14 27", kf, cbind(1, tab[c(1, 3), ], mz))

# The bisquare basis of bis(x,6,k) as the design lays it out from the data
# summary of x and k (the grid rules stated in
# tests/e2e/design_structured_e2e_test.cpp): divisor D = 6, spacing A =
# (range x + range k) / D, per axis the origin o and n points, level 1 at
# every grid point (radius 1.5 A), level 2 at every third (4.5 A), level 3
# at every ninth (13.5 A), values (1 - d^2/R)^2 inside the squared radius.
s <- read.csv("tests/e2e/refs/kinds_surface.csv")
axis <- function(v, A) {
  q <- (min(v) - mean(v)) / A - 2
  o <- mean(v) + sign(q) * floor(abs(q) + 0.5) * A
  if (min(v) - A > o + A) o <- o + A
  n <- floor((max(v) - o) / A + 2)
  if (o + (n - 1) * A > max(v)) n <- n - 1
  c(o = o, n = n)
}
A <- (diff(range(s$x)) + diff(range(s$k))) / 6
ax <- axis(s$x, A); ak <- axis(s$k, A)
basis <- function(px, pk) {
  nx <- ax[["n"]]; ny <- ak[["n"]]
  out <- NULL
  for (lev in 1:3) {
    step <- c(1, 3, 9)[lev]; R <- (c(1.5, 4.5, 13.5)[lev] * A)^2
    sx <- ((nx - 1) %% 9) %/% 2 + 1; sy <- ((ny - 1) %% 9) %/% 2 + 1
    ix <- seq_len(nx); iy <- seq_len(ny)
    if (step > 1) { ix <- ix[(ix - sx) %% step == 0]; iy <- iy[(iy - sy) %% step == 0] }
    slots <- (ny + step - 1) %/% step
    B <- matrix(0, length(px), ((nx + step - 1) %/% step) * slots)
    for (i in ix) for (j in iy) {
      d2 <- (px - ax[["o"]] - i * A)^2 + (pk - ak[["o"]] - j * A)^2
      B[, ((i - 1) %/% step) * slots + (j - 1) %/% step + 1] <- ifelse(d2 < R, (1 - d2 / R)^2, 0)
    }
    out <- cbind(out, B)
  }
  out
}
B <- basis(s$x, s$k)
n <- nrow(s); y <- s$y; X <- matrix(1, n, 1)
reml <- function(lg) {
  H <- exp(lg) * B %*% t(B) + diag(n)
  Hi <- solve(H); XHX <- t(X) %*% Hi %*% X
  P <- Hi - Hi %*% X %*% solve(XHX) %*% t(X) %*% Hi
  s2 <- drop(t(y) %*% P %*% y) / (n - 1)
  0.5 * ((n - 1) * log(s2) + determinant(H)$modulus + determinant(XHX)$modulus)
}
lg <- optimize(reml, c(-12, 8), tol = 1e-12)$minimum
gamma <- exp(lg)
W <- cbind(X, B)
C <- t(W) %*% W + diag(c(0, rep(1 / gamma, ncol(B))))
Ci <- solve(C)
sol <- drop(Ci %*% t(W) %*% y)
s2 <- drop(t(y) %*% (y - W %*% sol)) / (n - 1)
cat(sprintf("bis: %d columns, gamma %.10g, s2 %.10g\n", ncol(B), gamma, s2))
# PREDICT x 3 6: the surface at x = 3 and 6, k at its mean.
show("bis x 3 6", sol, s2 * Ci, cbind(1, basis(c(3, 6), rep(mean(s$k), 2))))

# snp(id,1): the value of marker 1 for the record's genotype as the
# marker store gives it back (tests/data/gblup_markers; the coding of
# tests/e2e/refs/gblup_markers_reml.py): codes 0, 100, 200 for 0/1/2, a
# missing value at the code nearest to the marker's mean; value = code x
# step (single precision, step = 2/200 in single precision) - 1.
f32 <- function(v) ifelse(v == 0, 0, { e <- floor(log2(abs(v))); u <- 2^(e - 23); round(v / u) * u })
step <- 0.00999999977648258209228515625
g <- read.table("tests/data/gblup_markers/geno.grr", header = TRUE, na.strings = "NA")
m1 <- g$snp1
fill <- floor(mean(m1, na.rm = TRUE) / step + 0.5)
code <- ifelse(is.na(m1), fill, round(m1 * 100))
value <- f32(code * step) - 1
y <- read.table("tests/data/gblup_markers/data.txt", header = TRUE)
mf <- lm(y$y ~ value[y$id])
# PREDICT id 1 4 and the first genotypes with the value 1 and with a
# missing value: b0 + b1 x value(id); the averaged genotype adds nothing
# (the intercept alone).
ids <- c(1, 4, which(!is.na(m1) & m1 == 2)[1], which(is.na(m1))[1])
cat("genotypes", ids, "marker 1 values", sprintf("%.9f", value[ids]), "\n")
fixed("snp ~id", mf, cbind(1, value[ids]))
fixed("snp averaged", mf, c(1, 0))
