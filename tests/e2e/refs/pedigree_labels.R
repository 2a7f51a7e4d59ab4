# Breeding values by identity for the labelled-solutions test: a dense
# REML of y = mu + Z a + e, a ~ N(0, s2a A), with A by the tabular method,
# then the mixed-model equations with A^-1 at the REML optimum.
ped <- data.frame(id = c("s1","d2","d3","k7","k8","k9","k10","k11","k12"),
                  sire = c(NA,NA,NA,"s1","s1","s1","k7","s1","k10"),
                  dam  = c(NA,NA,NA,"d2","d2","d3","d3","k8","k9"), stringsAsFactors = FALSE)
n <- nrow(ped)
A <- matrix(0, n, n)
ix <- function(x) if (is.na(x)) 0 else match(x, ped$id)
for (i in 1:n) {
  s <- ix(ped$sire[i]); d <- ix(ped$dam[i])
  A[i, i] <- 1 + if (s > 0 && d > 0) A[s, d] / 2 else 0
  if (i > 1) for (j in 1:(i - 1)) {
    v <- 0.5 * ((if (s > 0) A[j, s] else 0) + (if (d > 0) A[j, d] else 0))
    A[i, j] <- v; A[j, i] <- v
  }
}
dat <- data.frame(animal = c("k7","k7","k8","k9","k10","k11","k12","k12","k9","d2","d2","k8","k11","k10"),
                  y = c(11.0,10.6,10.1,9.4,11.8,10.9,12.3,11.7,9.9,9.5,9.1,10.8,11.5,12.4))
N <- nrow(dat)
X <- matrix(1, N, 1)
Z <- matrix(0, N, n); Z[cbind(1:N, match(dat$animal, ped$id))] <- 1
y <- dat$y
# REML log-likelihood profiled over s2e, V = s2e (g Z A Z' + I)
prof <- function(lg) {
  g <- exp(lg); H <- g * Z %*% A %*% t(Z) + diag(N)
  Hi <- solve(H); XHX <- t(X) %*% Hi %*% X
  P <- Hi - Hi %*% X %*% solve(XHX) %*% t(X) %*% Hi
  nu <- N - ncol(X); s2 <- as.numeric(t(y) %*% P %*% y) / nu
  -0.5 * (determinant(H)$modulus + determinant(XHX)$modulus + nu * log(s2) + nu)
}
o <- optimize(prof, c(-10, 10), maximum = TRUE, tol = 1e-12)
g <- exp(o$maximum)
H <- g * Z %*% A %*% t(Z) + diag(N); Hi <- solve(H)
XHX <- t(X) %*% Hi %*% X
P <- Hi - Hi %*% X %*% solve(XHX) %*% t(X) %*% Hi
s2 <- as.numeric(t(y) %*% P %*% y) / (N - 1)
C <- rbind(cbind(t(X) %*% X, t(X) %*% Z), cbind(t(Z) %*% X, t(Z) %*% Z + solve(A) / g))
sol <- solve(C, c(t(X) %*% y, t(Z) %*% y))
se <- sqrt(diag(solve(C)) * s2)
cat(sprintf("gamma %.15g s2e %.15g logL %.15g\n", g, s2, o$objective))
cat(sprintf("mu %.15g %.15g\n", sol[1], se[1]))
for (i in 1:n) cat(sprintf("%s %.15g %.15g\n", ped$id[i], sol[i + 1], se[i + 1]))
# Predictions mu + a_i with standard errors from the inverse coefficient
# matrix: sqrt(s2e c' C^-1 c), c = (1, e_i).
Ci <- solve(C)
for (i in 1:n) {
  cvec <- c(1, rep(0, n)); cvec[i + 1] <- 1
  cat(sprintf("pv %s %.15g %.15g\n", ped$id[i], sum(cvec * sol), sqrt(s2 * as.numeric(t(cvec) %*% Ci %*% cvec))))
}
