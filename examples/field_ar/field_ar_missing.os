Field trial of 10 x 12 plots with two yields missing: mv keeps the grid whole
 row !I 10
 col !I 12
 trt !A
 yield
field_ar_missing.csv !SKIP 1 !EXTRA 4
yield ~ mu trt !f mv
residual ar1(row).ar1(col)
