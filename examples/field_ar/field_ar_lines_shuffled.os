Field trial of 10 x 12 plots: AR1 x AR1 residual on structure lines, the plots in random order
 row !I 10
 col !I 12
 trt !A
 yield
field_ar_shuffled.csv !SKIP 1 !EXTRA 4
yield ~ mu trt
1 2 0
10 row AR1 0.3
12 col AR1 0.3
