Field trial of 10 x 12 plots: ar1(row).ar1(col) residual and an independent plot error
 row !I 10
 col !I 12
 trt !A
 yield
field_ar.csv !SKIP 1 !EXTRA 9 !MAXIT 40
yield ~ mu trt !r units
residual ar1(row).ar1(col)
