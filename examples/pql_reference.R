# Penalized quasi-likelihood reference with the dispersion fixed at 1:
# the working variate z and weight w from the current linear predictor
# (fixed and random effects), the REML estimate of the random-intercept
# variance for the weighted normal model z ~ X b + Z u, var(u) = s2 I,
# var(e) = diag(1 / w), by dense linear algebra, then the BLUP predictor;
# repeated until the predictor stops changing.
#
# nlme::lme with varFixed(~ 1 / w) and lmeControl(sigma = 1) does not give
# the REML maximum for a fixed sigma (on the final z, w of poisson_glmm its
# estimate 0.22208 has REML log-likelihood -5.60287 against -5.60053 at
# 0.21364); with a free sigma lme and this dense REML agree to 1e-7.  The
# dense loop is therefore the reference.
pql_reference <- function(y, X, Z, eta, working) {
  reml <- function(s2, z, w) {
    V <- s2 * Z %*% t(Z) + diag(1 / w); Vi <- solve(V)
    XVX <- t(X) %*% Vi %*% X; b <- solve(XVX, t(X) %*% Vi %*% z); r <- z - X %*% b
    -0.5 * (determinant(V)$modulus + determinant(XVX)$modulus + t(r) %*% Vi %*% r)
  }
  for (it in 1:1000) {
    zw <- working(eta); z <- zw$z; w <- zw$w
    s2 <- optimize(function(s) -reml(s, z, w), c(1e-6, 10), tol = 1e-13)$minimum
    V <- s2 * Z %*% t(Z) + diag(1 / w); Vi <- solve(V)
    b <- solve(t(X) %*% Vi %*% X, t(X) %*% Vi %*% z)
    u <- s2 * t(Z) %*% Vi %*% (z - X %*% b)
    new <- as.vector(X %*% b + Z %*% u)
    change <- max(abs(new - eta)); eta <- new
    if (change < 1e-11) break
  }
  list(iterations = it, change = change, fixed = as.vector(b), variance = s2, logl = as.numeric(reml(s2, z, w)))
}
