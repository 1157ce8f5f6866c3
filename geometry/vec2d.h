// A texture coordinate (x = u, y = v).
#pragma once

class CArchiveBase;

class CVec2D {
 public:
  CVec2D() = default;
  CVec2D(double u, double v) : x(u), y(v) {}
  CVec2D(const CVec2D&) = default;
  CVec2D& operator=(const CVec2D&) = default;
  virtual ~CVec2D() = default;

  // Writes or reads x then y as doubles, in the direction of the archive.
  virtual void Serialize(CArchiveBase& ar);

  double x = 0.0;
  double y = 0.0;
};

inline bool operator==(const CVec2D& a, const CVec2D& b) { return a.x == b.x && a.y == b.y; }
