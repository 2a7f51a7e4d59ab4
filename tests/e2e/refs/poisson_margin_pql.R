# Reference of the Poisson GLMM of examples/poisson_glmm fitted with its
# working variables formed without the random farm effects ("!MAR farm"):
# penalized quasi-likelihood with the dispersion fixed at 1 in which the
# linear predictor that the working variate z and weight w are evaluated at
# is the fixed part X b alone.  Each round takes z and w at eta = X b,
# finds the REML estimate of the farm variance s2 of the weighted normal
# model z ~ X b + Z u, var(u) = s2 I, var(e) = diag(1 / w) by dense linear
# algebra, and the GLS estimate b at s2; repeated until X b stops changing.
# The REML log-likelihood printed omits -(n - p)/2 log(2 pi), as the
# program's does.
# Run from the repository root: Rscript tests/e2e/refs/poisson_margin_pql.R
d <- read.csv("examples/poisson_glmm/poisson_glmm.csv")
d$farm <- factor(d$farm)
y <- d$count
X <- cbind(1, d$x)
Z <- model.matrix(~ farm - 1, d)
reml <- function(s2, z, w) {
  V <- s2 * Z %*% t(Z) + diag(1 / w); Vi <- solve(V)
  XVX <- t(X) %*% Vi %*% X; b <- solve(XVX, t(X) %*% Vi %*% z); r <- z - X %*% b
  -0.5 * (determinant(V)$modulus + determinant(XVX)$modulus + t(r) %*% Vi %*% r)
}
eta <- log(pmax(y, 0.5))
for (it in 1:1000) {
  mu <- exp(eta); z <- eta + (y - mu) / mu; w <- mu
  s2 <- optimize(function(s) -reml(s, z, w), c(1e-6, 10), tol = 1e-13)$minimum
  V <- s2 * Z %*% t(Z) + diag(1 / w); Vi <- solve(V)
  b <- solve(t(X) %*% Vi %*% X, t(X) %*% Vi %*% z)
  u <- s2 * t(Z) %*% Vi %*% (z - X %*% b)
  new <- as.vector(X %*% b)
  change <- max(abs(new - eta)); eta <- new
  if (change < 1e-11) break
}
cat(sprintf("iterations %d change %.3g\n", it, change))
cat(sprintf("mu %.15g x %.15g farm variance %.15g logl %.15g\n", b[1], b[2], s2, reml(s2, z, w)))
cat("farm effects", sprintf("%.15g", u), "\n")
