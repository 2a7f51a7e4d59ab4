# REML fit of tests/e2e/refs/arma_series.csv with ARMA(1,1) errors within
# each subject, the reference of the arma() structure test.
# Run from the repository root: Rscript tests/e2e/refs/arma_series_nlme.R
# nlme writes the moving-average term with a plus sign (e(t) = phi e(t-1)
# + a(t) + theta a(t-1)); the program writes it with a minus sign, so its
# theta is minus nlme's.  nlme's REML log-likelihood includes
# -(nu/2) log(2 pi), nu = n - rank(X); the program's omits it.
library(nlme)
d <- read.csv("tests/e2e/refs/arma_series.csv")
d$group <- factor(d$group)
fit <- gls(y ~ group, data = d, method = "REML",
           correlation = corARMA(form = ~ time | subject, p = 1, q = 1),
           control = glsControl(tolerance = 1e-10, msTol = 1e-10, returnObject = TRUE))
co <- coef(fit$modelStruct$corStruct, unconstrained = FALSE)
nu <- nrow(d) - 2
cat(sprintf("phi %.8f theta(nlme) %.8f sigma2 %.8f\n", co[1], co[2], fit$sigma^2))
cat(sprintf("logLik %.6f without constant %.6f\n", logLik(fit), logLik(fit) + nu / 2 * log(2 * pi)))
