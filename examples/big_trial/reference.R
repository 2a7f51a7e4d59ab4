# Reference figures of the two big_trial jobs (run in examples/big_trial:
# Rscript reference.R).  REMLcrit is -2 times the REML log-likelihood with
# its constant; the program's LogL leaves out -(nu/2) ln(2 pi), nu = 3999.
suppressMessages(library(lme4))
d <- read.csv("big_trial.csv")
d$farm <- factor(d$farm)
with_farm <- lmer(yield ~ 1 + (1 | farm), d)
without <- lm(yield ~ 1, d)
crit <- c(REMLcrit(with_farm), -2 * as.numeric(logLik(without, REML = TRUE)))
print(crit, digits = 12)                                   # 35340.121026793 36244.365285780
print(-crit / 2 + 3999 / 2 * log(2 * pi), digits = 12)     # the program's LogLs with the base added
print(c(as.numeric(VarCorr(with_farm)$farm), sigma(with_farm)^2), digits = 12)  # 118.312060396 389.035294271
