# Generates poisson_glmm.csv (fixed seed) and prints the reference of the
# penalized quasi-likelihood fit with the dispersion fixed at 1 (see
# ../pql_reference.R).  Run in this folder: Rscript poisson_glmm.R
source("../pql_reference.R")
set.seed(42)
g <- 12; m <- 5
d <- data.frame(farm = factor(rep(sprintf("f%02d", 1:g), each = m)), x = round(runif(g * m, 0, 2), 2))
u <- rnorm(g, 0, 0.5)
d$count <- rpois(g * m, exp(0.4 + 0.6 * d$x + u[as.integer(d$farm)]))
write.csv(d[, c("farm", "x", "count")], "poisson_glmm.csv", row.names = FALSE, quote = FALSE)
y <- d$count
r <- pql_reference(y, cbind(1, d$x), model.matrix(~ farm - 1, d), log(pmax(y, 0.5)),
                   function(eta) { mu <- exp(eta); list(z = eta + (y - mu) / mu, w = mu) })
str(r, digits.d = 15)
