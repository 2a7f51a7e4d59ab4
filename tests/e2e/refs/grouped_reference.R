# Reference figures of the predictions over columns of qualifier lines
# (tests/e2e/predict_conditional_e2e_test.cpp, GroupAndContrastColumns...).
# Run from the repository root: Rscript tests/e2e/refs/grouped_reference.R
#
# grouped_levels.csv (made once with Python's random.seed(7)): a factor g
# of 4 levels (3, 3, 2 and 3 records) and a covariate x.  The program's
# model y ~ mu gg cc x, with "!GROUP gg g 2 1 2 1" and "!CONTRAST cc g 0.5
# -1 0 2", is lm(y ~ grp + cc + x) with grp = the group of g (a factor)
# and cc = the contrast value of g.  A prediction is L'b with SE
# sqrt(L'VL), L the model-matrix row of the cell; averaging over g is the
# weighted mean of the four rows (equal weights, or the given ones).  The
# fit has only a residual variance: REML's is lm's RSS / (n - rank).
d <- read.csv("tests/e2e/refs/grouped_levels.csv")
grp_of <- c(2, 1, 2, 1); cc_of <- c(0.5, -1, 0, 2)
d$grp <- factor(grp_of[d$g], levels = 1:2); d$cc <- cc_of[d$g]
fit <- lm(y ~ grp + cc + x, data = d)
rows <- function(x) {
  nd <- data.frame(grp = factor(grp_of, levels = 1:2), cc = cc_of, x = x)
  model.matrix(delete.response(terms(fit)), nd)
}
show <- function(title, L) {
  L <- matrix(L, ncol = length(coef(fit)))
  cat(title, "\n")
  cat(sprintf("  %.12f %.12f\n", L %*% coef(fit), sqrt(diag(L %*% vcov(fit) %*% t(L)))), sep = "")
}
show("levels of g at the mean of x", rows(mean(d$x)))
show("x = 2, g equal", colMeans(rows(2)))
show("x = 2, g weighted 0.1 0.2 0.3 0.4", colSums(c(0.1, 0.2, 0.3, 0.4) * rows(2)))
