# Reference figures of the emmeans comparison tests
# (Rscript tests/predict/emmeans_reference.R, from the repository root).
# lme4 REML fits; their variance ratios theta^2 fix the variance parameters
# of the mixed-model equations built in the test, and emmeans with
# asymptotic df gives the predicted values, SEs and the variance matrix.
suppressMessages({library(lme4); library(emmeans)})
emm_options(lmer.df = "asymptotic")
options(digits = 17)
show <- function(label, fit, spec, ...) {
  e <- emmeans(fit, spec, ...)
  s <- summary(e)
  cat(label, "\n")
  cat("  theta:", format(getME(fit, "theta"), digits = 17), "\n")
  cat("  sigma:", format(sigma(fit), digits = 17), "\n")
  cat("  emmean:", paste(format(s$emmean, digits = 17), collapse = ", "), "\n")
  cat("  SE:", paste(format(s$SE, digits = 17), collapse = ", "), "\n")
  v <- vcov(e)
  cat("  vcov row 2:", paste(format(v[2, ], digits = 17), collapse = ", "), "\n")
  p <- summary(pairs(e))
  cat("  SED min/mean/max:", format(c(min(p$SE, na.rm=TRUE), mean(p$SE, na.rm=TRUE), max(p$SE, na.rm=TRUE)), digits = 17), "\n")
}
oats <- read.csv("examples/oats/oats.csv")
oats$nitrogen <- factor(oats$nitrogen); oats$variety <- factor(oats$variety); oats$block <- factor(oats$block)
f <- yield ~ variety * nitrogen + (1 | block) + (1 | block:variety)
show("oats balanced", lmer(f, oats), ~ variety * nitrogen)
unb <- oats[-c(3, 10, 25, 40), ]
show("oats without records 3 10 25 40", lmer(f, unb), ~ variety * nitrogen)
miss <- oats[!(oats$variety == levels(oats$variety)[1] & oats$nitrogen == "0"), ]
e <- emmeans(lmer(f, miss), ~ variety * nitrogen)
cat("oats without cell 1: nonEst rows:", which(is.na(summary(e)$SE)), "\n")
sleep <- read.csv("tests/data/sleepstudy.csv"); sleep$Subject <- factor(sleep$Subject)
show("sleepstudy random regression", lmer(Reaction ~ Days + (Days || Subject), sleep), ~ Days,
     at = list(Days = c(0, 4.5, 9)))
# One-way margins of the balanced fit (the complete two-way table).
fit <- lmer(f, oats)
for (spec in list(~ variety, ~ nitrogen)) {
  s <- summary(emmeans(fit, spec))
  cat("oats balanced margins", deparse(spec), "emmean:", paste(format(s$emmean, digits = 17), collapse = ", "),
      "SE:", paste(format(s$SE, digits = 17), collapse = ", "), "\n")
}
