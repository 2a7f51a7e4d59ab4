Field trial of 10 x 12 plots: ar1(row).ar1(col) residual, the plots in random order
 row !I 10
 col !I 12
 trt !A
 yield
field_ar_shuffled.csv !SKIP 1 !EXTRA 4
yield ~ mu trt
residual ar1(row).ar1(col)
