# The shipped skin: vendaria-skinart draws every picture, vendaria-pack packs the pack pictures (RCDATA 1),
# and the layout, the rest of the pictures and the font go into the bundle by name.
set(skin_art_dir ${CMAKE_BINARY_DIR}/resources/art)
set(skin_font ${CMAKE_CURRENT_SOURCE_DIR}/fonts/TrajanPro.otf)
# Arabic captions of the second-language pictures (fonts-dejavu-core).
set(skin_arabic_font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)

set(skin_layout_pictures
  CLOSEBTN_UP CLOSEBTN_OVER CLOSEBTN_DOWN MINBTN_UP MINBTN_OVER MINBTN_DOWN
  WEBSITEBTN_UP WEBSITEBTN_OVER WEBSITEBTN_DOWN FORUMBTN_UP FORUMBTN_OVER FORUMBTN_DOWN
  FBBTN_UP FBBTN_OVER FBBTN_DOWN CPBTN_UP CPBTN_OVER CPBTN_DOWN
  ENGBTN_UP ENGBTN_OVER ENGBTN_DOWN ENGBTN_DIS
  SECONDLANGBTN_UP SECONDLANGBTN_OVER SECONDLANGBTN_DOWN SECONDLANGBTN_DIS
  LBBTN_UP LBBTN_OVER LBBTN_DOWN
  FILEBAR_BACKGROUND FILEBAR_BAR FILEBAR_DECORATION FILEBAR_PEAK
  TOTALBAR_BACKGROUND TOTALBAR_BAR TOTALBAR_DECORATION TOTALBAR_PEAK)
set(skin_pack_ids 50 51 52 53 54 55 150 151 152 153 154 155)

set(skin_pngs ${skin_art_dir}/SKIN.png)
foreach(name IN LISTS skin_layout_pictures)
  list(APPEND skin_pngs ${skin_art_dir}/${name}.png)
endforeach()
set(skin_pack_args -1=${skin_art_dir}/SKIN.png)
foreach(id IN LISTS skin_pack_ids)
  list(APPEND skin_pngs ${skin_art_dir}/PACK_${id}.png)
  list(APPEND skin_pack_args ${id}=${skin_art_dir}/PACK_${id}.png)
endforeach()

add_custom_command(OUTPUT ${skin_pngs}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:vendaria-skinart> ${skin_art_dir} ${skin_font} ${skin_arabic_font}
  DEPENDS vendaria-skinart ${skin_font}
  COMMENT "Drawing the skin pictures" VERBATIM)
set(skin_pack ${CMAKE_BINARY_DIR}/resources/skin.pack)
add_custom_command(OUTPUT ${skin_pack}
  COMMAND $<TARGET_FILE:vendaria-pack> ${skin_pack} ${skin_pack_args}
  DEPENDS vendaria-pack ${skin_pngs}
  COMMENT "Packing the skin's pack pictures" VERBATIM)
add_custom_target(vendaria_skin_art DEPENDS ${skin_pngs} ${skin_pack})

vendaria_add_rcdata(1 ${skin_pack} DEPENDS vendaria_skin_art)
vendaria_add_rcdata(TRAJANPRO ${skin_font})
vendaria_add_rcdata(LAYOUT ${CMAKE_CURRENT_SOURCE_DIR}/layout.json)
foreach(name IN LISTS skin_layout_pictures)
  vendaria_add_rcdata(${name} ${skin_art_dir}/${name}.png DEPENDS vendaria_skin_art)
endforeach()
