// Replaced by the toolkit layer.
