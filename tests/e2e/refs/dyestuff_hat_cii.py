# Dyestuff (one-way random model): REML fit by a dense profiled
# likelihood, hat values x_r' C^-1 x_r of the dense coefficient matrix
# (ratio scale), the closed form 1/(an) + k(a-1)/(an), and the Batch
# block of C^-1 times the residual variance.  Run with /usr/bin/python3.
import numpy as np, pandas as pd
from scipy.optimize import minimize_scalar
d = pd.read_csv("/work/shared/data/dyestuff.csv")
y = d.Yield.values.astype(float); b = pd.Categorical(d.Batch).codes
n=len(y); a=b.max()+1
X=np.ones((n,1)); Z=np.zeros((n,a)); Z[np.arange(n),b]=1
def negll(g):
    V=np.eye(n)+g*Z@Z.T; Vi=np.linalg.inv(V)
    XtViX=X.T@Vi@X; P=Vi-Vi@X@np.linalg.solve(XtViX,X.T@Vi)
    s2=y@P@y/(n-1)
    return 0.5*((n-1)*np.log(s2)+np.linalg.slogdet(V)[1]+np.linalg.slogdet(XtViX)[1])
r=minimize_scalar(negll,bounds=(1e-6,10),method='bounded',options={'xatol':1e-12})
g=r.x
V=np.eye(n)+g*Z@Z.T; Vi=np.linalg.inv(V); P=Vi-Vi@X@np.linalg.solve(X.T@Vi@X,X.T@Vi); s2=y@P@y/(n-1)
print("gamma",repr(g),"s2",repr(s2),"sb2",repr(g*s2))
W=np.hstack([X,Z]); C=W.T@W; C[1:,1:]+=np.eye(a)/g
Ci=np.linalg.inv(C)
h=np.einsum('ij,jk,ik->i',W,Ci,W)
k=5*g/(5*g+1)
print("hat",repr(h[0]),"closed",repr(1/(a*5)+k*(a-1)/(a*5)),"trace",repr(h.sum()))
print("cii block (Batch) * s2:")
B=Ci[1:,1:]*s2
for i in range(a):
    print([repr(B[i,j]) for j in range(i+1)])
