Series with AR(1) errors, the residual correlation computed by the OWN program own_ar1
 t
 y
series.csv !SKIP 1 !OWN ./own_ar1
y ~ mu t
1 1 0
40 0 OWN1 0.3
