# Reference fits of the jobs of examples/two_sites (48 plots, two sites,
# yield ~ mu + site + trt, residual s2 * C with C(i, j) = theta^d(i, j) in
# the Euclidean distance d between plots).  A dense REML written out:
#   logL = -1/2 [log|V| + log|X'V^-1 X| + r'V^-1 r],  r = y - X b (GLS),
# without the constant -(nu/2) log(2 pi), nu = n - rank(X) = 44; with s2
# profiled out (s2 = r'C^-1 r / nu) and theta found by optimize().
#   - "sub":   C block diagonal by site (plots of different sites
#              independent);
#   - "whole": C over all 48 plots (no sub-sections), for contrast;
#   - "fixed": C over all plots with theta fixed at 0.9048 (only s2
#              estimated).
# nlme's gls with corExp(form = ~ x + y | site) checks the "sub" fit
# (range R, theta = exp(-1/R)).
# Run from the repository root: Rscript tests/e2e/refs/two_sites_reml.R
d <- read.csv("examples/two_sites/two_sites.csv")
y <- d$yield
X <- model.matrix(~ factor(site) + trt, d)
n <- length(y); nu <- n - qr(X)$rank
D <- as.matrix(dist(cbind(d$x, d$y)))
same <- outer(d$site, d$site, "==")

fit_at <- function(theta, blocks) {
  C <- theta^D
  if (blocks) C[!same] <- 0
  Ci <- solve(C)
  XCX <- t(X) %*% Ci %*% X
  b <- solve(XCX, t(X) %*% Ci %*% y)
  r <- y - X %*% b
  s2 <- drop(t(r) %*% Ci %*% r) / nu
  # log|V| = n log s2 + log|C|, log|X'V^-1 X| = log|X'C^-1 X| - p log s2
  # and r'V^-1 r = nu at the profiled s2.
  logl <- -0.5 * (nu * log(s2) + determinant(C)$modulus + determinant(XCX)$modulus + nu)
  list(theta = theta, s2 = s2, logl = drop(logl))
}
best <- function(blocks) {
  o <- optimize(function(t) fit_at(t, blocks)$logl, c(1e-4, 0.9999), maximum = TRUE, tol = 1e-12)
  fit_at(o$maximum, blocks)
}
show <- function(name, f) cat(sprintf("%s theta %.10f S2 %.10f LogL %.10f\n", name, f$theta, f$s2, f$logl))
show("sub", best(TRUE))
show("whole", best(FALSE))
show("fixed", fit_at(0.9048, FALSE))

library(nlme)
g <- gls(yield ~ factor(site) + trt, d, correlation = corExp(1, form = ~ x + y | site), method = "REML",
         control = glsControl(tolerance = 1e-12, msTol = 1e-12))
R <- coef(g$modelStruct$corStruct, unconstrained = FALSE)
cat(sprintf("nlme sub theta %.10f S2 %.10f LogL %.10f\n", exp(-1 / R), g$sigma^2, logLik(g) + nu / 2 * log(2 * pi)))
