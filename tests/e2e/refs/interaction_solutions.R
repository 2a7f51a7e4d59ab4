# Reference solutions of the jobs of interaction_solutions_e2e_test.cpp:
# factors that enter the model only inside an interaction.
#
#   Rscript tests/e2e/refs/interaction_solutions.R
#
# Two traits, "y1 y2 ~ Trait Trait.sex" with an unstructured residual over
# the traits: every record has both traits, so the generalised least
# squares of the stacked traits are the least squares of each trait, and
# the REML residual covariance is the residual cross-product over
# (n - rank X).  One trait, "y1 ~ mu sex.pen": least squares over the six
# cells.  The program keeps the first level of each set at 0, as the
# treatment contrasts of lm() do (levels F before M; cells F.1 ... M.3).
d <- read.table(text = "
sex y1 y2 pen
F 10.2 5.1 3
M 12.9 6.0 1
F 9.7 4.4 2
M 13.4 6.8 3
F 11.1 5.3 1
M 12.2 5.2 2
F 10.5 4.9 3
M 14.0 7.1 1
F 9.9 4.0 2
M 12.6 6.4 3
", header = TRUE)

f <- lm(cbind(y1, y2) ~ sex, d)
S <- crossprod(resid(f)) / (nrow(d) - 2)
V <- solve(crossprod(model.matrix(f)))
cat("Trait Trait.sex: residual covariance\n")
print(S, digits = 15)
for (t in 1:2) {
  cat(sprintf("trait %d: Trait %.15g (se %.15g), Trait.sex M %.15g (se %.15g)\n", t, coef(f)[1, t],
              sqrt(V[1, 1] * S[t, t]), coef(f)[2, t], sqrt(V[2, 2] * S[t, t])))
}

d$cell <- factor(paste(d$sex, d$pen))
g <- lm(y1 ~ cell, d)
cat("mu sex.pen\n")
print(summary(g)$coefficients[, 1:2], digits = 15)
