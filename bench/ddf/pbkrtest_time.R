# Kenward-Roger denominator df of the interaction A:S by pbkrtest for the
# benchmark's split plot: the fit by lme4 and then KRmodcomp against the
# model without the interaction; prints the two times and the DenDF.
# Usage: Rscript pbkrtest_time.R data.csv
suppressMessages({library(lme4); library(pbkrtest)})
d <- read.csv(commandArgs(TRUE)[1])
d$block <- factor(d$block); d$A <- factor(d$A); d$S <- factor(d$S)
fit <- system.time(m <- lmer(y ~ A * S + (1 | block) + (1 | block:A), data = d, REML = TRUE))
m0 <- update(m, . ~ . - A:S)
kr <- system.time(k <- KRmodcomp(m, m0))
cat(sprintf("fit %.2f s, KR %.2f s, A.S DenDF %.4f\n", fit[["elapsed"]], kr[["elapsed"]], k$stats$ddf))
