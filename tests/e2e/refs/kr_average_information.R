# Kenward-Roger DenDF and lambda of the incremental tests of the oats
# split plot at given variance components (block, block.variety,
# residual), by pbkrtest's formulas (vcovAdj_internal, .KR_adjust) with
# the weights W replaced: by the inverse of the average-information matrix
# AI_ij = y'P G_i P G_j P y / 2 at those components, or by a given W
# (the packed lower triangle of the ".vvp" file, order block,
# block.variety, residual).
# Usage: OATS=examples/oats/oats.csv Rscript kr_average_information.R left_out s_b s_bv s_e [W]
#   left_out: data rows left out, comma-separated ("" for none).
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "kr_oats_setup.R"))
P <- Vi - Vi %*% X %*% solve(t(X) %*% Vi %*% X, t(X) %*% Vi)
AI <- matrix(0, 3, 3)
for (i in 1:3) for (j in 1:3) AI[i, j] <- 0.5 * drop(t(y) %*% P %*% G[[i]] %*% P %*% G[[j]] %*% P %*% y)
W <- solve(AI)
if (length(args) >= 5) { w <- as.numeric(strsplit(args[5], ",")[[1]]); W <- matrix(c(w[1], w[2], w[4], w[2], w[3], w[5], w[4], w[5], w[6]), 3, 3) }
assign_ <- attr(X, "assign")
terms <- c("mu", "variety", "nitrogen", "variety.nitrogen")
for (k in 0:3) {
  cols <- which(assign_ <= k)
  Xk <- X[, cols, drop = FALSE]
  Phi <- solve(t(Xk) %*% Vi %*% Xk)
  PhiA <- pbkrtest:::vcovAdj_internal(Phi, SG, Xk)
  attr(PhiA, "W") <- W
  L <- diag(ncol(Xk))[assign_[cols] == k, , drop = FALSE]
  b <- solve(t(Xk) %*% Vi %*% Xk, t(Xk) %*% Vi %*% y)
  res <- pbkrtest:::.KR_adjust(PhiA, Phi, L, b, 0)
  cat(sprintf("%s %.12g %.12g\n", terms[k + 1], res$ddf, res$F.scaling))
}
