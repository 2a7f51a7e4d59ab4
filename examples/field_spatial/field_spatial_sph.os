Field trial of 180 plots at (x, y): spherical correlation
 x
 y
 trt !A
 yield
 trend
field_spatial.csv !SKIP 1 !MAXIT 100 !EXTRA 10
yield ~ mu trt
residual sph(fac(x,y))
