Trial of 224 plots at irregular (latitude, longitude): a plane fitted with a Gaussian correlation and an independent plot error
 variety !A
 yield
 latitude
 longitude
 trend
 patchy
field_latlong.csv !SKIP 1 !MAXIT 30
trend ~ mu variety !r units
residual igau(fac(latitude,longitude))
