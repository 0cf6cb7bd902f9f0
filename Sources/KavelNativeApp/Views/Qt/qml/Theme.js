.pragma library
// Faces registered at launch; Qt falls back to the default sans face where one is missing.
var title = "Outfit"
var body = "Plus Jakarta Sans"
