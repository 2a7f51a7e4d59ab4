Field trial of 10 x 12 plots: ar1(row).ar1(col) residual
 row !I 10
 col !I 12
 trt !A
 yield
field_ar.csv !SKIP 1 !EXTRA 4
yield ~ mu trt
residual ar1(row).ar1(col)
