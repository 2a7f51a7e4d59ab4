# Reference autocorrelations of the spatial-diagnostics test: the field
# y(i) = sin(0.3 i) + 0.5 cos(1.7 i), i = 1..100, laid out as 1 x 100 and
# as 100 x 1; R's acf (demeaned, sums not divided by the pair counts).
y <- sin(0.3 * (1:100)) + 0.5 * cos(1.7 * (1:100))
print(sprintf("%.15f", acf(y, lag.max = 9, plot = FALSE)$acf[, 1, 1]))
