# Generates binomial_glmm.csv (fixed seed) and prints the reference of the
# penalized quasi-likelihood fit of the proportions with their totals as
# weights and the dispersion fixed at 1: a loop of REML fits of the
# working variate by nlme::lme with varFixed weights 1 / w and sigma held
# at 1, until the linear predictor stops changing.
# Run: Rscript binomial_glmm.R
library(nlme)
set.seed(43)
g <- 10; m <- 6
d <- data.frame(pen = factor(rep(sprintf("p%02d", 1:g), each = m)), dose = round(runif(g * m, -1, 1.5), 2),
                total = sample(4:15, g * m, TRUE))
u <- rnorm(g, 0, 0.7)
d$sick <- rbinom(g * m, d$total, plogis(-0.3 + 0.9 * d$dose + u[as.integer(d$pen)]))
write.csv(d[, c("pen", "dose", "total", "sick")], "binomial_glmm.csv", row.names = FALSE, quote = FALSE)
y <- d$sick / d$total
eta <- qlogis((d$sick + 0.5) / (d$total + 1))
for (it in 1:300) {
  mu <- plogis(eta)
  d$z <- eta + (y - mu) / (mu * (1 - mu))
  d$w <- d$total * mu * (1 - mu)
  f <- lme(z ~ dose, random = ~ 1 | pen, data = d, weights = varFixed(~ 1 / w), method = "REML",
           control = lmeControl(sigma = 1, msMaxIter = 200, tolerance = 1e-12))
  new <- fitted(f)
  change <- max(abs(new - eta))
  if (change < 1e-12) break
  eta <- new
}
cat("iterations", it, "last change", change, "\n")
print(fixef(f), digits = 15)
print(as.numeric(getVarCov(f)), digits = 15)
