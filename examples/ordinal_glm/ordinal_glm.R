# Generates ordinal_glm.csv (fixed seed) and prints the reference fit of a
# cumulative-logit and a cumulative-probit model of four ordered
# categories with frequency weights: Rscript ordinal_glm.R
# polr writes P(y <= j) = F(zeta_j - x'b); the program's predictor is
# threshold_j + x'b, so its covariate effects are minus polr's.
library(MASS)
set.seed(1117)
n <- 80
d <- data.frame(x1 = round(rnorm(n), 2), x2 = round(runif(n, -1, 1), 2), n = sample(1:3, n, TRUE))
lat <- 0.8 * d$x1 - 1.1 * d$x2 + rlogis(n)
d$y <- as.integer(cut(lat, c(-Inf, -1, 0.3, 1.4, Inf)))
write.csv(d[, c("x1", "x2", "n", "y")], "ordinal_glm.csv", row.names = FALSE, quote = FALSE)
for (m in c("logistic", "probit")) {
  f <- polr(factor(y) ~ x1 + x2, data = d, weights = n, method = m, control = list(reltol = 1e-14))
  cat(m, "\n")
  print(f$zeta, digits = 15)
  print(-coef(f), digits = 15)
  print(deviance(f), digits = 15)
}
