model = surface
type = nurbs
deg = 1 1
nbknots = 4 4
nbpoles = 2 2
org = 0 0 0
knotU =
 2
 2
 6
 6
knotV =
 0
 0
 1
 1
poles =
 0 0 0 1
 0 20 0 1
 40 0 0 1
 40 20 0 1
nbloop = 1
loop = 0
nbedge = 1
edge = 0
nbpts = 4
pts =
 2 0
 4 0
 7 0.5
 2 0
type = spole
deg = 1 1
poles =
 0 0 0
 0 1 0
 1 0 0
 1 1 1
nbloop = 0
type = mesh3
stock = 0.1
nbfct = 1
fct =
 0 0 0
 1 0 0
 0 1 0
 0 0 1
model = contain_string
type = string
nbpts = 2
pts =
 0 0 0
 1 1 0
model = plunge_pts
type = point
coord = 1 2 3
model = clear_plane
type = line
pts =
 0 0 5
 0 0 6
