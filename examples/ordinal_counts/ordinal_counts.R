# The cumulative logit fit of the counted categories: one weighted record
# per record and category, fitted by MASS::polr (which writes
# F(zeta_j - x b), so the program's covariate effect is minus its
# coefficient).  Run in this folder: Rscript ordinal_counts.R
d <- read.csv("ordinal_counts.csv")
long <- do.call(rbind, lapply(1:4, function(k) data.frame(x = d$x, y = k, n = d[[paste0("c", k)]])))
long <- long[long$n > 0, ]
f <- MASS::polr(factor(y, levels = 1:4) ~ x, weights = n, data = long, method = "logistic",
                control = list(reltol = 1e-14, maxit = 1000))
cat("thresholds", sprintf("%.10f", f$zeta), "x", sprintf("%.10f", -coef(f)), "deviance",
    sprintf("%.8f", deviance(f)), "\n")
