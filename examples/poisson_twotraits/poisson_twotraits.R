# Without random terms the two traits share no parameter: one Poisson glm
# per trait gives the fit of poisson_twotraits_fixed.os.  (The mixed model
# of poisson_twotraits.os is checked against the dense loop of
# tests/e2e/refs/multitrait_glm.py.)  Run in this folder:
# Rscript poisson_twotraits.R
d <- read.csv("poisson_twotraits.csv")
dev <- 0
for (y in c("y1", "y2")) {
  f <- glm(d[[y]] ~ d$x, family = poisson, control = glm.control(epsilon = 1e-14, maxit = 100))
  cat(y, sprintf("%.12f", coef(f)), "deviance", sprintf("%.10f", deviance(f)), "\n")
  dev <- dev + deviance(f)
}
cat("total deviance", sprintf("%.10f", dev), "\n")
