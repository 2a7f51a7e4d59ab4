# Generates poisson_glmm.csv (fixed seed) and prints the reference of the
# penalized quasi-likelihood fit with the dispersion fixed at 1: a loop of
# REML fits of the working variate by nlme::lme with varFixed weights
# 1 / w and sigma held at 1, until the working variates stop changing.
# Run: Rscript poisson_glmm.R
library(nlme)
set.seed(42)
g <- 12; m <- 5
d <- data.frame(farm = factor(rep(sprintf("f%02d", 1:g), each = m)), x = round(runif(g * m, 0, 2), 2))
u <- rnorm(g, 0, 0.5)
d$count <- rpois(g * m, exp(0.4 + 0.6 * d$x + u[as.integer(d$farm)]))
write.csv(d[, c("farm", "x", "count")], "poisson_glmm.csv", row.names = FALSE, quote = FALSE)
eta <- log(pmax(d$count, 0.5))
for (it in 1:200) {
  mu <- exp(eta)
  d$z <- eta + (d$count - mu) / mu
  d$w <- mu
  f <- lme(z ~ x, random = ~ 1 | farm, data = d, weights = varFixed(~ 1 / w), method = "REML",
           control = lmeControl(sigma = 1, msMaxIter = 200, tolerance = 1e-12))
  new <- fitted(f)
  change <- max(abs(new - eta))
  if (change < 1e-12) break
  eta <- new
}
cat("iterations", it, "last change", change, "\n")
print(fixef(f), digits = 15)
print(as.numeric(getVarCov(f)), digits = 15)
