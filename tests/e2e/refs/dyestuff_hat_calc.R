# Dyestuff hat values (lme4) and the "!CALC" reweighting scheme as an R
# loop: w = 1 / (1 + r^2 / 20000) from the conditional residuals of the
# previous lmer fit, iterated to its fixed point.
suppressMessages(library(lme4))
d <- read.csv("/work/shared/data/dyestuff.csv")
m <- lmer(Yield ~ 1 + (1 | Batch), d, REML = TRUE)
options(digits = 15)
cat("hat", hatvalues(m)[1], "trace", sum(hatvalues(m)), "\n")
w <- rep(1, nrow(d))
for (i in 1:60) {
  f <- lmer(Yield ~ 1 + (1 | Batch), d, weights = w, REML = TRUE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-12)))
  w <- 1 / (1 + residuals(f)^2 / 20000)
}
vc <- as.data.frame(VarCorr(f))$vcov
cat("gamma", vc[1] / vc[2], "s2", vc[2], "\n")
