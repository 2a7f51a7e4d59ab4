# Reference rows of the prediction design tests: emmeans' linear functions
# for a balanced two-factor model with interaction (A 3 levels, B 2 levels,
# two records per cell), treatment contrasts.  Run: Rscript design_reference.R
suppressMessages(library(emmeans))
d <- expand.grid(rep = 1:2, B = factor(1:2), A = factor(1:3))
set.seed(1)
d$y <- rnorm(nrow(d))
fit <- lm(y ~ A * B, data = d)
print(colnames(model.matrix(fit)))
print(emmeans(fit, ~A)@linfct)
print(emmeans(fit, ~A:B)@linfct)
print(emmeans(fit, ~B, weights = "equal")@linfct)
