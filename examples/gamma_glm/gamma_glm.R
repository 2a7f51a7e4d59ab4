# Generates gamma_glm.csv (fixed seed) and prints the reference fit of a
# gamma model with the log link: Rscript gamma_glm.R
set.seed(44)
n <- 36
d <- data.frame(x = round(runif(n, 0, 1), 2))
d$time <- round(rgamma(n, shape = 3, rate = 3 / exp(0.2 + 0.6 * d$x)), 3)
write.csv(d, "gamma_glm.csv", row.names = FALSE, quote = FALSE)
# Converged tightly: the default epsilon stops 2e-6 short in the slope.
f <- glm(time ~ x, family = Gamma(link = "log"), data = d, control = glm.control(epsilon = 1e-14, maxit = 100))
print(coef(f), digits = 15)
print(deviance(f), digits = 15)
print(df.residual(f))
