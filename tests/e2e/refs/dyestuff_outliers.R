# Alternative outlier method statistics of the Dyestuff REML fit (lme4):
#   effects:   GiEffect = u / su2,  var = (Z'PZ)_ii (the variance of u / su2
#              over the data, P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1 at lme4's
#              variances), AOMstat = GiEffect / sqrt(var); for this balanced
#              one-way design var = k (a - 1) / (a (s2 + k su2)), k = 5, a = 6.
#              (lme4's condVar is conditional on the fixed effects: su2 -
#              condVar is not the variance of u and is not used.)
#   residuals: RinvRes = e / s2,  var = (1 - h) / s2,
#              AOMstat = e / (sqrt(s2) sqrt(1 - h))   (h = hatvalues)
# Run: Rscript tests/e2e/refs/dyestuff_outliers.R
suppressMessages(library(lme4))
d <- read.csv("examples/dyestuff/dyestuff.csv")
d$Batch <- factor(d$Batch)
m <- lmer(Yield ~ 1 + (1 | Batch), data = d, REML = TRUE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 1e-3, rhoend = 1e-12)))
su2 <- as.numeric(VarCorr(m)$Batch)
s2 <- sigma(m)^2
re <- ranef(m, condVar = TRUE)$Batch
u <- re[, 1]
Z <- getME(m, "Z"); X <- getME(m, "X")
V <- as.matrix(su2 * Z %*% t(Z)) + s2 * diag(nrow(d))
Vi <- solve(V)
P <- Vi - Vi %*% X %*% solve(t(X) %*% Vi %*% X) %*% t(X) %*% Vi
zpz <- diag(as.matrix(t(Z) %*% P %*% Z))
options(digits = 12)
cat("su2", su2, "s2", s2, "\n")
cat("GiEffect", u / su2, "\n")
cat("AOMstat effects", (u / su2) / sqrt(zpz), "\n")
cat("closed form", (u / su2) / sqrt(5 * 5 / (6 * (s2 + 5 * su2))), "\n")
e <- resid(m)
h <- hatvalues(m)
cat("RinvRes", head(e / s2, 5), "\n")
cat("AOMstat residuals", head(e / (sqrt(s2) * sqrt(1 - h)), 5), "\n")
