# Generates negbin_glm.csv (fixed seed) and prints the reference fit of a
# negative binomial model with theta fixed at 2 and the log link:
# Rscript negbin_glm.R
library(MASS)
set.seed(45)
n <- 40
d <- data.frame(x = round(runif(n, 0, 1), 2))
d$count <- rnbinom(n, size = 2, mu = exp(0.5 + 0.8 * d$x))
write.csv(d, "negbin_glm.csv", row.names = FALSE, quote = FALSE)
f <- glm(count ~ x, family = negative.binomial(2), data = d)
print(coef(f), digits = 15)
print(deviance(f), digits = 15)
print(df.residual(f))
