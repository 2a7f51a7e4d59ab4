# Fits y ~ service + (1|s) + (1|d) + (1|dept:service) by REML with lme4 on
# the exported ratings and prints one line:
#   lme4 <seconds> <s variance> <d variance> <dept:service variance> <residual> <REML logLik>
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(lme4))
t0 <- proc.time()[["elapsed"]]
d <- read.csv(args[1])
for (f in c("s", "d", "service", "dept")) d[[f]] <- factor(d[[f]])
m <- lmer(y ~ service + (1 | s) + (1 | d) + (1 | dept:service), data = d, REML = TRUE)
t1 <- proc.time()[["elapsed"]]
vc <- as.data.frame(VarCorr(m))
v <- setNames(vc$vcov, vc$grp)
cat(sprintf("lme4 %.3f %.10g %.10g %.10g %.10g %.10f\n", t1 - t0, v[["s"]], v[["d"]], v[["dept:service"]],
            v[["Residual"]], as.numeric(logLik(m))))
