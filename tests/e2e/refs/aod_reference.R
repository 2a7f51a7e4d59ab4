# Analysis of deviance of the example GLMs (the "!AOD" tests of
# glm_fits_e2e_test.cpp): sequential deviance changes by R's anova and
# the F of each change with the full model's deviance / df as dispersion.
# Run from the repository root: Rscript tests/e2e/refs/aod_reference.R
show <- function(f) {
  a <- anova(f, test = "Chisq")
  print(a, digits = 10)
  disp <- deviance(f) / df.residual(f)
  print(data.frame(term = rownames(a)[-1], df = a$Df[-1], change = a$Deviance[-1],
                   F = a$Deviance[-1] / a$Df[-1] / disp), digits = 10)
}
p <- read.csv("examples/poisson_glm/poisson_glm.csv")
show(glm(count ~ site + x, family = poisson, data = p))
b <- read.csv("examples/binomial_glm/binomial_glm.csv")
show(glm(cbind(dead, total - dead) ~ dose, family = binomial, data = b))
