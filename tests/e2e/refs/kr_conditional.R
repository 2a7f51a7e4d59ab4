# Kenward-Roger DenDF and lambda of the conditional tests of the oats
# split plot, each term in its maximal conditional incremental model (the
# terms its marginality pattern keeps: the mean alone, variety and
# nitrogen in the main-effects model, the interaction in the full model),
# by pbkrtest's
# formulas (vcovAdj_internal, .KR_adjust) at given variance components
# (block, block.variety, residual) with the weights W given as the packed
# lower triangle of the ".vvp" file (order block, block.variety,
# residual): the numerical route's weights.
# Usage: OATS=examples/oats/oats.csv Rscript kr_conditional.R left_out s_b s_bv s_e W
#   left_out: data rows left out, comma-separated ("" for none).
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "kr_oats_setup.R"))
w <- as.numeric(strsplit(args[5], ",")[[1]])
W <- matrix(c(w[1], w[2], w[4], w[2], w[3], w[5], w[4], w[5], w[6]), 3, 3)
assign_ <- attr(X, "assign")
models <- list(mu = c(0), variety = c(0, 1, 2), nitrogen = c(0, 1, 2), variety.nitrogen = c(0, 1, 2, 3))
tested <- c(mu = 0, variety = 1, nitrogen = 2, variety.nitrogen = 3)
for (name in names(models)) {
  cols <- which(assign_ %in% models[[name]])
  Xk <- X[, cols, drop = FALSE]
  Phi <- solve(t(Xk) %*% Vi %*% Xk)
  PhiA <- pbkrtest:::vcovAdj_internal(Phi, SG, Xk)
  attr(PhiA, "W") <- W
  L <- diag(ncol(Xk))[assign_[cols] == tested[[name]], , drop = FALSE]
  b <- solve(t(Xk) %*% Vi %*% Xk, t(Xk) %*% Vi %*% y)
  res <- pbkrtest:::.KR_adjust(PhiA, Phi, L, b, 0)
  cat(sprintf("%s %.12g %.12g\n", name, res$ddf, res$F.scaling))
}
