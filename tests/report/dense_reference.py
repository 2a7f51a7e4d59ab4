# Reference figures of the report tests (tests/support/report_fixture.h):
# run with /usr/bin/python3 tests/report/dense_reference.py (numpy).
import numpy as np
np.set_printoptions(precision=17)
y=np.array([4.1,5.3,6.0,7.2,5.5,6.8,8.1,7.7])
A=[1,1,1,1,2,2,2,2]; x=np.array([1.0,2.0,3.0,4.0,1.5,2.5,3.5,4.5]); u=[1,2,3,1,2,3,1,2]
gamma=0.5; s2=2.0
X=np.zeros((8,3)); Z=np.zeros((8,3))
for i in range(8):
    X[i,A[i]-1]=1; X[i,2]=x[i]; Z[i,u[i]-1]=1
W=np.hstack([X,Z])
C=W.T@W; C[3:,3:]+=np.eye(3)/gamma
Ci=np.linalg.inv(C)
b=Ci@W.T@y
print("b",repr(b))
print("se",repr(np.sqrt(np.diag(Ci)*s2)))
r=y-W@b
print("fit",repr(W@b)); print("res",repr(r))
h=np.einsum('ij,jk,ik->i',W,Ci,W)
print("h",repr(h)); print("trace",repr(h.sum()))
print("Ci fixed", repr(Ci[:3,:3]))
print("tprev A2", (b[1]-b[0])/np.sqrt((Ci[0,0]+Ci[1,1]-2*Ci[1,0])*s2))
print("t", b[:3]/np.sqrt(np.diag(Ci)[:3]*s2))
