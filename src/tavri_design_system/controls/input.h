// tavri_design_system/controls/input: the text field and the edit-and-save panel built on it.
#pragma once

#include "tavri_design_system/tokens/tavri_colors.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>

namespace tavri {

class TavriButton;

// A frameless single-line field on a grey4 card (radius 16), 51 high, its text in
// regular 16 grey10 inset 16 from the left. The field is its own controller: read and
// set the text on it.
class Input : public QLineEdit, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kHeight = 51;

    explicit Input(QWidget* parent = nullptr);

    void tokensChanged() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void applyColours();
};

// An edit-and-save panel: the field, and under it a tertiary "Salvar" button that hands
// over the field's text as it stands (untrimmed). As a sheet it is 221 high and begins
// with a drag handle and the title "Editar local"; otherwise the caller gives it a frame
// with that title.
class TavriChangeTextValue : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kSheetHeight = 221;

    TavriChangeTextValue(std::function<void(const QString&)> onSave, const QString& initialValue,
                         bool asSheet, QWidget* parent = nullptr);

    Input* input() const { return input_; }
    TavriButton* saveButton() const { return save_; }
    bool asSheet() const { return asSheet_; }

  private:
    Input* input_;
    TavriButton* save_;
    bool asSheet_;
};

}  // namespace tavri
