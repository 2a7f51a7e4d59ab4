# Generates binomial_glm.csv (fixed seed) and prints the reference fit of
# the proportions with their totals as weights: Rscript binomial_glm.R
set.seed(41)
n <- 30
d <- data.frame(dose = round(runif(n, -1, 2), 2), total = sample(5:20, n, TRUE))
d$dead <- rbinom(n, d$total, plogis(-0.5 + 0.7 * d$dose))
write.csv(d[, c("dose", "total", "dead")], "binomial_glm.csv", row.names = FALSE, quote = FALSE)
f <- glm(cbind(dead, total - dead) ~ dose, family = binomial, data = d)
print(coef(f), digits = 15)
print(deviance(f), digits = 15)
print(df.residual(f))
