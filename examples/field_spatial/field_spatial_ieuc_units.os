Field trial of 180 plots at (x, y): exponential correlation in the Euclidean distance and an independent plot error
 x
 y
 trt !A
 yield
 trend
field_spatial.csv !SKIP 1 !MAXIT 40
yield ~ mu trt !r units
residual ieuc(fac(x,y))
