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
# "!TESTMODE" with the dispersion free ("!DIS"): the residual variance
# becomes deviance / df, and the standard errors are glm's at that
# dispersion (site releveled so that c, the level the program zeroes, is
# the base); with the dispersion held at 1 they are glm's plain ones.
p$site <- relevel(factor(p$site), ref = "c")
f <- glm(count ~ site + x, family = poisson, data = p)
disp <- deviance(f) / df.residual(f)
print(disp, digits = 12)
print(summary(f, dispersion = disp)$coefficients[, 1:2], digits = 12)
print(summary(f)$coefficients[, 1:2], digits = 12)
