Trial of 224 plots at irregular (latitude, longitude): Gaussian correlation and an independent plot error
 variety !A
 yield
 latitude
 longitude
 trend
 patchy
field_latlong.csv !SKIP 1 !MAXIT 100 !EXTRA 10
yield ~ mu variety !r units
residual igau(fac(latitude,longitude))
