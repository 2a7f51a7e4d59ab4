# Generates poisson_offset.csv (fixed seed) and prints the reference fit:
# Rscript poisson_offset.R
set.seed(4113)
n <- 40
d <- data.frame(x = round(runif(n, 0, 2), 2), time = round(runif(n, 0.5, 3), 2))
d$logtime <- round(log(d$time), 6)
d$count <- rpois(n, d$time * exp(0.2 + 0.6 * d$x))
write.csv(d[, c("x", "logtime", "count")], "poisson_offset.csv", row.names = FALSE, quote = FALSE)
f <- glm(count ~ x + offset(logtime), family = poisson, data = d)
print(coef(f), digits = 15)
print(deviance(f), digits = 15)
print(df.residual(f))
