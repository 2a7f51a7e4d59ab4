Reading benchmark: three factors, six covariates and a response
 f1 50
 f2 200
 f3 1000
 x1
 x2
 x3
 x4
 x5
 x6
 y
data.dat
y ~ mu f1 f2 x1
