# Fits y ~ F + (1|A) + (1|B) by REML with lme4 and prints one line:
#   lme4 <seconds> <A variance> <B variance> <residual variance> <REML logLik>
# The time covers reading the file and the fit (the whole process is timed
# outside by the caller with /usr/bin/time).
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(lme4))
t0 <- proc.time()[["elapsed"]]
d <- read.csv(args[1])
d$F <- factor(d$F); d$A <- factor(d$A); d$B <- factor(d$B)
m <- lmer(y ~ F + (1 | A) + (1 | B), data = d, REML = TRUE)
t1 <- proc.time()[["elapsed"]]
vc <- as.data.frame(VarCorr(m))
v <- setNames(vc$vcov, vc$grp)
cat(sprintf("lme4 %.3f %.10g %.10g %.10g %.10f\n", t1 - t0, v[["A"]], v[["B"]], v[["Residual"]],
            as.numeric(logLik(m))))
