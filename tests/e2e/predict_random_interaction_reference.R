# Reference figures of predict_random_interaction_e2e_test.cpp
# (Rscript tests/e2e/predict_random_interaction_reference.R, from the
# repository root).  lme4 REML fits with a random interaction whose second
# factor is in no other term; emmeans with asymptotic df gives the
# marginal means over the fixed factors and their standard errors, the
# random interaction left out.
# tests/e2e/refs/cake.csv is lme4's cake data (columns replicate, recipe,
# temp, angle), written by
#   write.csv(lme4::cake[, c("replicate", "recipe", "temp", "angle")],
#             "tests/e2e/refs/cake.csv", row.names = FALSE, quote = FALSE)
suppressMessages({library(lme4); library(emmeans)})
emm_options(lmer.df = "asymptotic")
show <- function(label, fit, spec) {
  s <- summary(emmeans(fit, spec))
  cat(label, "\n  emmean:", format(s$emmean, digits = 10), "\n  SE:", format(s$SE, digits = 10), "\n")
}
cake <- read.csv("tests/e2e/refs/cake.csv")
cake$recipe <- factor(cake$recipe); cake$temp <- factor(cake$temp); cake$replicate <- factor(cake$replicate)
show("cake recipe", lmer(angle ~ recipe * temp + (1 | recipe:replicate), cake), ~ recipe)
oats <- read.csv("examples/oats/oats.csv")
oats$nitrogen <- factor(oats$nitrogen); oats$variety <- factor(oats$variety); oats$block <- factor(oats$block)
fit <- lmer(yield ~ variety * nitrogen + (1 | block:variety), oats)
show("oats variety", fit, ~ variety)
show("oats nitrogen", fit, ~ nitrogen)
