Field trial of 180 plots at (x, y): exponential correlation in the Euclidean distance
 x
 y
 trt !A
 yield
 trend
field_spatial.csv !SKIP 1 !MAXIT 100 !EXTRA 10
yield ~ mu trt
residual ieuc(fac(x,y))
