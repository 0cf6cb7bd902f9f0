import QtQuick
Rectangle { radius: 12; color: kavel.color("backgroundRaised"); border.color: kavel.color("surfaceBorder"); border.width: 1 }
