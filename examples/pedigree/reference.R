# Dense reference for examples/pedigree: the relationship matrix A by the
# tabular method (pedigree order, unknown parents "0", "*", ".", "NA"),
# the variance ratio held at gamma = 0.5, V = s2 (gamma Z A Z' + I).
options(digits = 12)
p <- read.table("pedigree.txt", colClasses = "character", col.names = c("id", "sire", "dam"), na.strings = character(0))
d <- read.csv("pedigree_data.csv")
n <- nrow(p); unknown <- c("0", "*", ".", "NA")
s <- match(p$sire, p$id); s[p$sire %in% unknown] <- 0
m <- match(p$dam, p$id); m[p$dam %in% unknown] <- 0
A <- matrix(0, n, n)
for (i in 1:n) {
  for (j in seq_len(i - 1)) {
    a <- 0.5 * ((if (s[i] > 0) A[j, s[i]] else 0) + (if (m[i] > 0) A[j, m[i]] else 0))
    A[i, j] <- A[j, i] <- a
  }
  A[i, i] <- 1 + (if (s[i] > 0 && m[i] > 0) 0.5 * A[s[i], m[i]] else 0)
}
gamma <- 0.5
X <- cbind(1, d$sex == "M"); y <- d$weight
Z <- matrix(0, nrow(d), n); Z[cbind(1:nrow(d), match(d$animal, p$id))] <- 1
H <- gamma * Z %*% A %*% t(Z) + diag(nrow(d)); Hi <- solve(H)
XHX <- t(X) %*% Hi %*% X
P <- Hi - Hi %*% X %*% solve(XHX) %*% t(X) %*% Hi
nu <- nrow(d) - ncol(X)
s2 <- drop(t(y) %*% P %*% y) / nu
logl <- -0.5 * (nu * log(s2) + determinant(H)$modulus + determinant(XHX)$modulus + nu)
C <- rbind(cbind(t(X) %*% X, t(X) %*% Z), cbind(t(Z) %*% X, t(Z) %*% Z + solve(A) / gamma))
Ci <- solve(C); sol <- Ci %*% c(t(X) %*% y, t(Z) %*% y)
se <- sqrt(diag(Ci) * s2)
cat(sprintf("s2 %.10g  logL (without the constant) %.10g\n", s2, logl))
cat(sprintf("inbreeding of %s: %.6g\n", p$id, diag(A) - 1)[diag(A) > 1], sep = "")
cat(sprintf("%-6s %14.8f %14.8f\n", c("mu", "sex_M", p$id), sol, se), sep = "")
