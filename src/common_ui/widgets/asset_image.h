// common_ui/widgets/asset_image: the program's image assets by the names the screens give them
// ("assets/images/Latência-dark.png"). Our own drawings are SVG files under the same name
// with ".svg" in place of ".png", so they stay sharp at any pixel ratio.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

namespace tavri {

// The asset drawn `size` large for a screen of pixel ratio `dpr`; null when there is none.
QPixmap assetPixmap(const QString& name, QSize size, double dpr = 1.0);
bool assetExists(const QString& name);

// One asset drawn at a fixed size; a tap (or Enter, Space) runs `onTap` when given.
class AssetImage final : public QWidget {
    Q_OBJECT

  public:
    AssetImage(QString name, QSize size, std::function<void()> onTap = nullptr,
               QWidget* parent = nullptr);

    const QString& name() const { return name_; }
    void setName(QString name);
    QSize sizeHint() const override { return size_; }
    QSize minimumSizeHint() const override { return size_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QString name_;
    QSize size_;
    std::function<void()> onTap_;
};

}  // namespace tavri
