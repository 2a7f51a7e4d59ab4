# The data of screen.os: y = 3 + c(0, 1.5, -1)[A] + 0.8 x + sin(2.7 i).
n <- 12
A <- factor(rep(1:3, 4))
x <- (1:n) * 0.5 + sin(1:n)
y <- 3 + c(0, 1.5, -1)[as.integer(A)] + 0.8 * x + sin(2.7 * (1:n))
write.csv(data.frame(y = y, A = A, x = x), "screen.csv", row.names = FALSE, quote = FALSE)
