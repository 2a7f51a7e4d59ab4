# Generates binomial_glmm.csv (fixed seed) and prints the reference of the
# penalized quasi-likelihood fit of the proportions with their totals as
# weights and the dispersion fixed at 1 (see ../pql_reference.R).
# Run in this folder: Rscript binomial_glmm.R
source("../pql_reference.R")
set.seed(43)
g <- 10; m <- 6
d <- data.frame(pen = factor(rep(sprintf("p%02d", 1:g), each = m)), dose = round(runif(g * m, -1, 1.5), 2),
                total = sample(4:15, g * m, TRUE))
u <- rnorm(g, 0, 0.7)
d$sick <- rbinom(g * m, d$total, plogis(-0.3 + 0.9 * d$dose + u[as.integer(d$pen)]))
write.csv(d[, c("pen", "dose", "total", "sick")], "binomial_glmm.csv", row.names = FALSE, quote = FALSE)
y <- d$sick / d$total
r <- pql_reference(y, cbind(1, d$dose), model.matrix(~ pen - 1, d), qlogis((d$sick + 0.5) / (d$total + 1)),
                   function(eta) {
                     mu <- plogis(eta)
                     list(z = eta + (y - mu) / (mu * (1 - mu)), w = d$total * mu * (1 - mu))
                   })
str(r, digits.d = 15)
