Field trial of 180 plots at (x, y): a plane in x and y fitted with exponential correlation
 x
 y
 trt !A
 yield
 trend
field_spatial.csv !SKIP 1 !MAXIT 40
trend ~ mu trt
residual ieuc(fac(x,y))
