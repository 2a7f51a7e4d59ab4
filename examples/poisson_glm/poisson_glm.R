# Generates poisson_glm.csv (fixed seed) and prints the reference fit:
# Rscript poisson_glm.R
set.seed(40)
n <- 40
d <- data.frame(site = factor(sample(c("a", "b", "c"), n, TRUE)), x = round(runif(n, 0, 2), 2))
d$count <- rpois(n, exp(0.3 + 0.8 * d$x + c(a = 0, b = 0.5, c = -0.4)[as.character(d$site)]))
write.csv(d[, c("site", "x", "count")], "poisson_glm.csv", row.names = FALSE, quote = FALSE)
f <- glm(count ~ site + x, family = poisson, data = d)
print(coef(f), digits = 15)
print(deviance(f), digits = 15)
print(df.residual(f))
