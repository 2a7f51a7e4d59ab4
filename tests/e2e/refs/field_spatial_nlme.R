# REML fits of examples/field_spatial/field_spatial.csv with nlme's gls:
# exponential, Gaussian and spherical correlation in the Euclidean
# distance of (x, y), without and with a nugget.  Prints the figures on
# the program's scale:
#   exponential  theta = exp(-1 / range)      (theta^d)
#   Gaussian     theta = exp(-1 / range^2)    (theta^(d^2))
#   spherical    theta = range
#   with a nugget c: units ratio c / (1 - c), S2 = sigma^2 (1 - c);
#   LogL + (nu / 2) log(2 pi), nu = 180 - 6 (the program omits the constant).
# Run: Rscript field_spatial_nlme.R  (from this folder)
library(nlme)
d <- read.csv("../../../examples/field_spatial/field_spatial.csv")
ctl <- glsControl(tolerance = 1e-12, msTol = 1e-12, maxIter = 500, msMaxIter = 500)
nu <- nrow(d) - 6
fit_one <- function(name, cs) {
  f <- gls(yield ~ trt, d, correlation = cs, method = "REML", control = ctl)
  v <- coef(f$modelStruct$corStruct, unconstrained = FALSE)
  s2 <- f$sigma^2
  r <- v[["range"]]
  theta <- switch(name, exp = exp(-1 / r), gau = exp(-1 / r^2), sph = r)
  c <- if (length(v) > 1) v[["nugget"]] else 0
  cat(sprintf("%s nugget=%d theta %.12g ratio %.12g S2 %.12g LogL %.12f range %.12g\n", name, length(v) > 1,
              theta, c / (1 - c), s2 * (1 - c), as.numeric(logLik(f)) + nu / 2 * log(2 * pi), r))
}
fit_one("exp", corExp(3, form = ~ x + y))
fit_one("exp", corExp(c(3, 0.2), form = ~ x + y, nugget = TRUE))
fit_one("gau", corGaus(3, form = ~ x + y))
fit_one("gau", corGaus(c(3, 0.2), form = ~ x + y, nugget = TRUE))
fit_one("sph", corSpher(6, form = ~ x + y))
fit_one("sph", corSpher(c(6, 0.2), form = ~ x + y, nugget = TRUE))
# Is nlme converged?  The models with a nugget refitted from other starting
# values: the Gaussian gives ranges 3.718615, 3.718619 and 3.718620 (from
# (3, 0.2), (2, 0.5), (6, 0.05)), a spread of 1.3e-6 of the range; the
# spherical 9.657338 and 9.657327 (from (6, 0.2), (9, 0.4)), 1.2e-6 apart
# with REML log-likelihoods 1e-10 apart.  (From (12, 0.1) the spherical
# finds another, lower maximum: range 15.63, log-likelihood 1.8 below.)
refit <- function(cs) {
  f <- gls(yield ~ trt, d, correlation = cs, method = "REML", control = ctl)
  print(c(coef(f$modelStruct$corStruct, unconstrained = FALSE), sigma2 = f$sigma^2,
          logLik = as.numeric(logLik(f))), digits = 12)
}
for (st in list(c(3, 0.2), c(2, 0.5), c(6, 0.05))) refit(corGaus(st, form = ~ x + y, nugget = TRUE))
for (st in list(c(6, 0.2), c(9, 0.4), c(12, 0.1))) refit(corSpher(st, form = ~ x + y, nugget = TRUE))
