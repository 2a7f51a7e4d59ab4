Field trial of 180 plots at (x, y): spherical correlation and an independent plot error
 x
 y
 trt !A
 yield
 trend
field_spatial.csv !SKIP 1 !MAXIT 40
yield ~ mu trt !r units
residual sph(fac(x,y))
